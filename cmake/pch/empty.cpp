// Compiles nothing: the target only carries the precompiled headers the areas share.

// Links nothing useful: the target only carries the precompiled header the test programs share.
int main() {
  return 0;
}

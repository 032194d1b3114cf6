#include "cli/entry.h"

int main(int argc, char** argv) {
  return kavrin::cli::process_entry(argc, argv);
}

/*
 * Hands the command line to the app entry and returns its exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) {
  return kavrin::app::process_entry(argc, argv);
}

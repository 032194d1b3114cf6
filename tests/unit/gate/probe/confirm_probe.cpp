// Asks one yes/no question on the terminal and writes the answer ("yes" or "no") to the file
// named by the second argument; driven through tmux by the gate's tests.
#include <fstream>

#include "gate/confirm_prompt.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  bool yes = kavrin::gate::confirm_yes_no(argv[1]);
  std::ofstream(argv[2]) << (yes ? "yes" : "no");
  return 0;
}

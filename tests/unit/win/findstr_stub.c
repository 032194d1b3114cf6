/* Stands in for findstr in the swap script's folder: "no match", as Windows' findstr answers
   when no program of the name runs (wine's answers "found" whatever it reads). */
int main(void) {
  return 1;
}

// Tolvi Desktop. The program takes no arguments.
#include "lib/app.h"

int main(int, char **) {
  tolvi::app_main();
  return 0;
}

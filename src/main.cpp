// Tolvi Desktop. The program takes no arguments.
#include "lib/app.h"

int main(int, char **) {
  return tolvi::run_main(&tolvi::app_main);
}

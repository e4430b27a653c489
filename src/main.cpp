// Tolvi Desktop. The program takes no arguments.
#include "shell/app.h"

int main(int, char **) { return tolvi::shell::run_main(&tolvi::shell::app_main); }

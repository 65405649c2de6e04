// The quintava executable.
#include "shell/app_main.h"

int main() { quintava::app_main(); }

/* The dlopen floor: a dynamically linked program that only loads the library named by its argument
 * and resolves TALVEvaluate, i.e. the least any conventional program that uses the library does. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: dlopen_floor LIBRARY\n", stderr);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
  if (library == NULL || dlsym(library, "TALVEvaluate") == NULL) {
    fprintf(stderr, "dlopen_floor: %s\n", dlerror());
    return 1;
  }
  return 0;
}

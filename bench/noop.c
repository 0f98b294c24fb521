/* A program that only returns: built static and dynamic, the cost of starting a process. */
int main(void) { return 0; }

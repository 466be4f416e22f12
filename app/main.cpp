// Program entry. The window is not built yet: the program runs the start-up steps that exist and exits.
int main(int, char**) { return 0; }

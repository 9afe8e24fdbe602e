#include <cstdio>

// Start-up. The window and the page bridge are built in the shell; until then the
// program only reports what it is.
int main() {
    std::puts("Vantrix 1.2.20");
    return 0;
}

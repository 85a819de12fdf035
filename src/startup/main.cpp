// Entry point of kesh. Start-up, the command line and the exit path live in
// this subsystem; this file only hands control to them.
#include <cstdio>

int main() {
    std::fputs("kesh: start-up is not built yet\n", stderr);
    return 2;
}

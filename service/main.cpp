// portwarden: the gateway service program. Only wires the units together.
#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr, "portwarden: the service is not built yet\n");
    return 1;
}

#include <cstdio>
int main() { std::puts("quolmctl version " QUOLM_VERSION); }

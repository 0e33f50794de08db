#include <cstdio>

int main() {
  std::puts("kavio-mini");
  return 0;
}

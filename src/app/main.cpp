#include "lib/run.hpp"

int main() { zerkavo::run(); }

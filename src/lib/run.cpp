#include "lib/run.hpp"

#include <cstdlib>

namespace zerkavo {

void run() { std::exit(EXIT_SUCCESS); }

}  // namespace zerkavo

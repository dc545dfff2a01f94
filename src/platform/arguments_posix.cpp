/*
 * Copies each of the argc argv strings unchanged into the word list.
 */
#include "platform/arguments.hpp"

namespace veltrin::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace veltrin::platform

// Command lines that CommandLineToArgvW (and the C runtimes that follow it) split back into
// exactly the arguments given.
#pragma once

#include <string>
#include <vector>

namespace quorlin {

std::string quoteArgument(const std::string& argument);
// The program goes first, quoted without escapes, as the parser reads the first word that way.
std::string commandLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quorlin

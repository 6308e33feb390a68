/// The program's version text: the banner and --version print it, the build takes the
/// package version from this line, and the end-to-end tests take their texts from it.
#pragma once

/// The version as the program shows it.
constexpr char ZELVORIN_VERSION[] = "v1.00a";

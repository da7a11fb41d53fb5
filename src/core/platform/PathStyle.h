#pragma once

// How the OS spells paths: the separator the launcher puts between a
// directory and a name, and the root tried when no other writable place is
// found (its write test path, and the scratch base formed from it).
namespace lv {

#ifdef _WIN32
constexpr char pathSeparator = '\\';
constexpr const char *rootTestPath = "C:\\";
constexpr const char *rootBase = "C:";
#else
constexpr char pathSeparator = '/';
constexpr const char *rootTestPath = "/";
constexpr const char *rootBase = "/";
#endif

} // namespace lv

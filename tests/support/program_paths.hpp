#pragma once
// The programs and folders of the build that some tests run or read.
//
// Like the paths of tests/support/test_paths.hpp, they are written into the
// test program's generated source (arborix_tests' PATHS, cmake/Arborix.cmake)
// rather than onto the compiler's command line, so the test units compile to
// the same objects in every checkout and the compiler cache serves them to a
// fresh clone. Each is defined only in the programs that name it in PATHS:
// reading one elsewhere fails at link time. Constant-initialised.

namespace arborix::test_paths {
extern const char* const cli_binary;                  // the `arborix` executable
extern const char* const botaniq_import_binary;       // the Botaniq import helper
extern const char* const asset_pack_program;          // the asset packer
extern const char* const build_dir;                   // this build's folder
extern const char* const cmake_command;               // the cmake that configured it
extern const char* const desktop_module;              // the desktop module, from the executable's folder
extern const char* const fake_desktop;                // a stand-in for the desktop module
extern const char* const fake_desktop_without_entry;  // one without the module's entry point
}  // namespace arborix::test_paths

#define ARBORIX_CLI_BINARY (::arborix::test_paths::cli_binary)
#define BOTANIQ_IMPORT_BINARY (::arborix::test_paths::botaniq_import_binary)
#define ARBORIX_ASSET_PACK_PROGRAM (::arborix::test_paths::asset_pack_program)
#define ARBORIX_BUILD_DIR (::arborix::test_paths::build_dir)
#define ARBORIX_CMAKE_COMMAND (::arborix::test_paths::cmake_command)
#define ARBORIX_DESKTOP_MODULE (::arborix::test_paths::desktop_module)
#define ARBORIX_FAKE_DESKTOP (::arborix::test_paths::fake_desktop)
#define ARBORIX_FAKE_DESKTOP_WITHOUT_ENTRY (::arborix::test_paths::fake_desktop_without_entry)

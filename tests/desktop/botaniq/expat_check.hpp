#pragma once
// Asks Python's expat, an independent XML parser, whether texts are
// well-formed XML, so that fixtures meant well-formed are known to be so.

#include <array>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace arborix::botaniq::testing {

// The texts that expat rejects (with its message), or an error text when
// python3 could not be run.
inline std::expected<std::vector<std::string>, std::string> rejected_by_expat(const std::vector<std::string>& texts) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("arborix-expat-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(path, std::ios::binary);
        out << nlohmann::json(texts).dump();
    }
    const std::string script =
        "import json, sys, xml.parsers.expat as e\n"
        "bad = []\n"
        "for t in json.load(open(sys.argv[1], encoding='utf-8')):\n"
        "    p = e.ParserCreate()\n"
        "    try:\n"
        "        p.Parse(t.encode('utf-8'), True)\n"
        "    except e.ExpatError as x:\n"
        "        bad.append(t + ' -> ' + str(x))\n"
        "print(json.dumps(bad))\n";
    const auto script_path = path.string() + ".py";
    {
        std::ofstream out(script_path, std::ios::binary);
        out << script;
    }
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string command = python + " '" + script_path + "' '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::unexpected(std::string("cannot run python3"));
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    std::filesystem::remove(path);
    std::filesystem::remove(script_path);
    if (status != 0) return std::unexpected("python3 failed: " + output);
    return nlohmann::json::parse(output).get<std::vector<std::string>>();
}

}  // namespace arborix::botaniq::testing

// A fresh directory under /tmp for one test, removed with everything in it afterwards.
#ifndef ZARN_ROUTER_TEST_DIR_H
#define ZARN_ROUTER_TEST_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class RouterTestDir {
public:
    RouterTestDir() {
        char name[] = "/tmp/zarn-router-test-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = name;
    }
    ~RouterTestDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    RouterTestDir(const RouterTestDir&) = delete;
    RouterTestDir& operator=(const RouterTestDir&) = delete;

    const std::string& Path() const { return m_path; }

    // Writes a file below the directory, creating the folders on the way.
    std::string Write(const std::string& relative, const std::string& content) const {
        std::filesystem::path file = std::filesystem::path(m_path) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::string m_path;
};

#endif  // ZARN_ROUTER_TEST_DIR_H

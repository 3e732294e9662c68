/*
 * Keeps one process-wide root path and maps absolute system paths beneath it. Changes to the root
 * affect later calls only, since resolved paths are returned as independent values. The root is
 * held without a lock, so it must not change while other threads resolve paths.
 */
#include "framework/util/Paths.hpp"

#include <stdexcept>
#include <string>

namespace framework {

namespace {

std::filesystem::path& rootStorage() {
    static std::filesystem::path root = "/";
    return root;
}

}  // namespace

void Paths::setRoot(const std::filesystem::path& root) {
    if (root.empty()) throw std::invalid_argument("Paths::setRoot: empty root");
    // Made absolute against the working directory at this moment.
    std::filesystem::path absolute = std::filesystem::absolute(root).lexically_normal();
    // "/x/devroot/" and "/x/devroot" are the same root
    if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
    rootStorage() = std::move(absolute);
}

const std::filesystem::path& Paths::root() {
    return rootStorage();
}

bool Paths::isSystemRoot() {
    return rootStorage() == "/";
}

std::filesystem::path Paths::resolve(std::string_view systemPath) {
    const std::filesystem::path path(systemPath);
    if (!path.is_absolute())
        throw std::invalid_argument("Paths::resolve: not an absolute path: " +
                                    std::string(systemPath));
    // lexically_normal drops a ".." right after the root directory, as the kernel does
    const std::filesystem::path relative = path.lexically_normal().relative_path();
    // For "/" the relative part is empty, and appending it would leave a trailing slash on the
    // root.
    return relative.empty() ? rootStorage() : rootStorage() / relative;
}

std::filesystem::path Paths::resolveCreatingParents(std::string_view systemPath) {
    std::filesystem::path resolved = resolve(systemPath);
    createParentDirectories(resolved);
    return resolved;
}

void Paths::createParentDirectories(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    // A bare file name has an empty parent, so there is nothing to create.
    if (!parent.empty()) std::filesystem::create_directories(parent);
}

// The old root is saved before setRoot runs; if setRoot throws, the root is unchanged and no
// destructor runs.
Paths::ScopedRoot::ScopedRoot(const std::filesystem::path& root) : previous_(Paths::root()) {
    Paths::setRoot(root);
}

Paths::ScopedRoot::~ScopedRoot() {
    // Restores the saved value directly, as it was already normalised. Nested scopes must end in
    // reverse order.
    rootStorage() = previous_;
}

}  // namespace framework

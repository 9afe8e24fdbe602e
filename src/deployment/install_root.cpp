#include "deployment/install_root.hpp"

#include "base/path_text.hpp"
#include "deployment/install_tree.hpp"
#include "platform/registry.hpp"
#include "platform/utf8.hpp"

namespace vantrix::core {
namespace fs = std::filesystem;

namespace {

// An absolute path without "." or ".." steps and without a trailing separator, that is not the
// file-system root itself; nothing otherwise.
std::optional<fs::path> plain_absolute(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    for (const auto& step : path.relative_path())
        if (step == "." || step == "..") return std::nullopt;
    fs::path out = path;
    while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    if (!out.has_relative_path()) return std::nullopt;
    return out;
}

bool is_plain_folder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

}  // namespace

bool holds_install_tree(const fs::path& root) {
    if (!is_folder(root)) return false;
    const fs::path tools = tree::root_tools_dir(root);
    if (!is_plain_folder(tools)) return false;
    if (is_folder(tools / tree::kOpenClawDir / tree::kPackageDir)) return true;
    std::error_code ec;
    for (fs::directory_iterator it(tools, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(tree::kNodeDirPrefix)) continue;
        if (is_folder(it->path()) && tree::node_dir_of(it->path())) return true;
    }
    return false;
}

std::optional<fs::path> root_of_node_install_dir(const fs::path& install_dir) {
    const auto dir = plain_absolute(install_dir);
    if (!dir || dir->filename() != tree::kToolsDir) return std::nullopt;
    return plain_absolute(dir->parent_path());
}

std::optional<fs::path> root_of_openclaw_install_dir(const fs::path& install_dir) {
    const auto dir = plain_absolute(install_dir);
    if (!dir || dir->filename() != tree::kOpenClawDir) return std::nullopt;
    return root_of_node_install_dir(dir->parent_path());
}

std::expected<void, std::string> remember_install_root(const fs::path& root) {
    const auto plain = plain_absolute(root);
    if (!plain) return std::unexpected("安装目录不是绝对路径: " + path_text(root));
    const std::string& text = plain->native();
    if (!platform::is_valid_utf8(text) || text.size() > kMaxInstallRootBytes)
        return std::unexpected("安装目录无法记录: " + path_text(root));
    return platform::write_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue,
                                     platform::RegValue::sz(text));
}

std::optional<fs::path> remembered_install_root() {
    const auto value = platform::read_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue);
    if (!value || !*value) return std::nullopt;
    const std::string* text = (*value)->text();
    if (!text || text->empty() || text->size() > kMaxInstallRootBytes) return std::nullopt;
    if (text->find('\0') != std::string::npos) return std::nullopt;
    const auto root = plain_absolute(fs::path(*text));
    if (!root || !holds_install_tree(*root)) return std::nullopt;
    return root;
}

void forget_install_root(const fs::path& root) {
    const auto value = platform::read_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue);
    if (!value || !*value) return;
    const std::string* text = (*value)->text();
    if (text && !same_root(fs::path(*text), root)) return;
    (void)platform::delete_reg_value(platform::Hive::current_user, kInstallRootKey, kInstallRootValue);
}

bool same_root(const fs::path& a, const fs::path& b) {
    const auto trimmed = [](const fs::path& p) {
        fs::path out = p.lexically_normal();
        while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
        return out;
    };
    if (trimmed(a) == trimmed(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::optional<fs::path> chosen_install_root(const fs::path& home) {
    auto root = remembered_install_root();
    if (!root || same_root(*root, tree::default_install_root(home))) return std::nullopt;
    return root;
}

std::vector<fs::path> deployment_tools_dirs(const fs::path& home) {
    std::vector<fs::path> dirs;
    if (auto chosen = chosen_install_root(home)) dirs.push_back(tree::root_tools_dir(*chosen));
    dirs.push_back(tree::tools_dir(home));
    return dirs;
}

}  // namespace vantrix::core

// Tunnel configurations in one owner-only JSON file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "mirel/base/fd_write.h"
#include "platform/tunnel/tunnel_configuration_store.h"

namespace mirel::platform {

namespace {

using nlohmann::json;

json toJson(const TunnelConfiguration& c) {
    return {{"identifier", c.identifier},
            {"localizedDescription", c.localizedDescription},
            {"providerBundleIdentifier", c.providerBundleIdentifier},
            {"providerConfiguration", c.providerConfiguration},
            {"serverAddress", c.serverAddress},
            {"enabled", c.enabled}};
}

// Throws nlohmann::json::exception on a member of the wrong type.
TunnelConfiguration fromJson(const json& j) {
    TunnelConfiguration c;
    // A missing member takes the default given here; only a member of the wrong type throws, and
    // read() turns that into one error for the whole file.
    c.identifier = j.value("identifier", "");
    c.localizedDescription = j.value("localizedDescription", "");
    c.providerBundleIdentifier = j.value("providerBundleIdentifier", "");
    c.providerConfiguration =
        j.value("providerConfiguration", std::map<std::string, std::string>{});
    c.serverAddress = j.value("serverAddress", "");
    c.enabled = j.value("enabled", false);
    return c;
}

// Joins four values of std::random_device in hex, without padding or separators, so the length of
// the result varies with the values drawn.
std::string newIdentifier() {
    std::random_device random;
    std::ostringstream text;
    for (int i = 0; i < 4; ++i) text << std::hex << random();
    return text.str();
}

// Creates the missing folders of `path`'s parent, owner-only.
void makeParents(const std::string& path) {
    // The search starts at index 1 so that a leading '/' gives no empty mkdir:
    // "/h/.config/p/f.json" makes "/h", "/h/.config" and "/h/.config/p". Every mkdir error, EEXIST
    // included, is ignored, and 0700 applies only to folders made here.
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// Holds no list in memory. Each call reads the whole file, and save and remove write the whole
// list back, so each call sees the file as it is at that moment.
class FileConfigurationStore final : public TunnelConfigurationStore {
  public:
    explicit FileConfigurationStore(std::string path) : path_(std::move(path)) {}

    std::string loadAll(std::vector<TunnelConfiguration>& out) override {
        std::vector<TunnelConfiguration> all;
        if (auto error = read(all); !error.empty())
            return error;
        out = std::move(all);
        return {};
    }

    std::string load(TunnelConfiguration& configuration) override {
        // An unsaved configuration (empty identifier) is left as it is and counts as success,
        // without reading the file.
        if (configuration.identifier.empty())
            return {};
        std::vector<TunnelConfiguration> all;
        if (auto error = read(all); !error.empty())
            return error;
        for (const auto& c : all)
            if (c.identifier == configuration.identifier) {
                configuration = c;
                return {};
            }
        return "the configuration is not saved any more";
    }

    std::string save(TunnelConfiguration& configuration) override {
        std::vector<TunnelConfiguration> all;
        if (auto error = read(all); !error.empty())
            return error;
        // The caller's configuration, including a newly drawn identifier, changes only once the
        // file has been written.
        TunnelConfiguration saved = configuration;
        if (saved.identifier.empty())
            saved.identifier = newIdentifier();
        bool replaced = false;
        // Every entry with this identifier is overwritten; if none matches, the configuration is
        // appended.
        for (auto& c : all)
            if (c.identifier == saved.identifier) {
                c = saved;
                replaced = true;
            }
        if (!replaced)
            all.push_back(saved);
        if (auto error = write(all); !error.empty())
            return error;
        configuration = saved;
        return {};
    }

    std::string remove(const TunnelConfiguration& configuration) override {
        std::vector<TunnelConfiguration> all;
        if (auto error = read(all); !error.empty())
            return error;
        const auto before = all.size();
        std::erase_if(all, [&](const auto& c) { return c.identifier == configuration.identifier; });
        // Removing an identifier that is not in the file is an error, and the file is left as it
        // was.
        if (all.size() == before)
            return "the configuration is not saved";
        return write(all);
    }

    // The first configuration with this description decides; an unreadable file or no match counts
    // as enabled.
    bool isEnabled(const std::string& description) override {
        std::vector<TunnelConfiguration> all;
        if (!read(all).empty())
            return true;
        for (const auto& c : all)
            if (c.localizedDescription == description)
                return c.enabled;
        return true;
    }

  private:
    // Appends to out without clearing it; every caller passes an empty vector.
    std::string read(std::vector<TunnelConfiguration>& out) const {
        std::ifstream in(path_);
        if (!in) {
            if (errno == ENOENT)
                return {};  // nothing saved yet
            return "cannot read " + path_ + ": " + std::strerror(errno);
        }
        try {
            // An empty or malformed file, a missing "configurations" member (at() throws) or a
            // member of the wrong type all give one "unreadable" error.
            const json doc = json::parse(in);
            for (const auto& item : doc.at("configurations")) out.push_back(fromJson(item));
        } catch (const json::exception& e) {
            return "unreadable " + path_ + ": " + e.what();
        }
        return {};
    }

    std::string write(const std::vector<TunnelConfiguration>& all) const {
        json doc = {{"configurations", json::array()}};
        for (const auto& c : all) doc["configurations"].push_back(toJson(c));
        const std::string text = doc.dump(4) + "\n";
        makeParents(path_);
        // The list is written beside path_ and renamed over it, so a reader sees either the old or
        // the new file whole; O_NOFOLLOW refuses a symbolic link at the temporary path.
        const std::string temporary = path_ + ".new";
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return "cannot write " + temporary + ": " + std::strerror(errno);
        // fsync comes before rename so that the renamed file already holds its data; the
        // descriptor is closed either way.
        const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok || ::rename(temporary.c_str(), path_.c_str()) != 0) {
            // errno is taken before unlink can change it; the temporary is removed so no partial
            // file stays beside path_.
            const std::string why = std::strerror(errno);
            ::unlink(temporary.c_str());
            return "cannot save " + path_ + ": " + why;
        }
        return {};
    }

    std::string path_;
};

}  // namespace

std::unique_ptr<TunnelConfigurationStore> createFileConfigurationStore(std::string path) {
    return std::make_unique<FileConfigurationStore>(std::move(path));
}

std::string defaultConfigurationStorePath(const std::string& program) {
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME/.config is used, or
    // "/.config" when HOME is unset. E.g. program "app" with HOME=/home/u and no XDG_CONFIG_HOME
    // gives "/home/u/.config/app/tunnel-configurations.json".
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/" + program + "/tunnel-configurations.json";
}

}  // namespace mirel::platform

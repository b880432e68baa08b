#include "request/output_conflicts.h"

#include "request/file_identity.h"

namespace lumisign {

std::string OverwriteConflict(const std::vector<PathRole>& roles) {
    for (std::size_t i = 0; i < roles.size(); ++i) {
        for (std::size_t j = 0; j < roles.size(); ++j) {
            if (i == j || !roles[i].output || roles[i].path.empty() || roles[j].path.empty() ||
                (j > i && roles[j].output)) {
                continue;
            }
            if (SameFile(roles[i].path, roles[j].path)) {
                return std::string("refusing to write ") + roles[i].what + " to '" + roles[i].path +
                       "': it is " + roles[j].what + "; nothing was written";
            }
        }
    }
    return "";
}

std::vector<PathRole> EmbedRoles(const std::string& output, const std::string& messageFile,
                                 const std::string& keyFile) {
    std::vector<PathRole> roles = {{"the watermarked image", output, true}};
    if (!messageFile.empty()) {
        roles.push_back({"the message file", messageFile, false});
    }
    if (!keyFile.empty()) {
        roles.push_back({"the key file", keyFile, false});
    }
    return roles;
}

std::vector<PathRole> DetectRoles(const std::string& image, const std::string& keyFile,
                                  const std::string& mapFile, const std::string& restoreFile,
                                  const std::string& messageFile, const std::string& overlayFile) {
    std::vector<PathRole> roles = {{"the image being checked", image, false}};
    if (!keyFile.empty()) {
        roles.push_back({"the key file", keyFile, false});
    }
    if (!mapFile.empty()) {
        roles.push_back({"the tamper map", mapFile, true});
    }
    if (!restoreFile.empty()) {
        roles.push_back({"the restored image", restoreFile, true});
    }
    if (!overlayFile.empty()) {
        roles.push_back({"the overlay", overlayFile, true});
    }
    if (!messageFile.empty()) {
        roles.push_back({"the message file", messageFile, true});
    }
    return roles;
}

}  // namespace lumisign

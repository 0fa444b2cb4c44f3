// The configuration server's answer that the window and road tests give the launcher: the game's current
// version and, when given, the next one offered for pre-download, each with its manifest on the test CDN.
#pragma once

#include <json/json.h>

#include <string>

namespace testsupport {

struct ConfigAnswer {
  std::string manifest_base;   // "<cdn>": a version's manifest is "<cdn>/<version>/pc/resource.txt"
  std::string version;         // the current version (preStatus 0)
  std::string pre_download;    // the version offered for pre-download (preStatus 1), or none
  std::string process_name;
  std::string launch_param;
};

inline std::string VersionManifestUrl(const std::string& manifest_base, const std::string& version) {
  return manifest_base + "/" + version + "/pc/resource.txt";
}

// The answer's "data": "gameVersion" (the launcher's own versions) starts empty.
inline Json::Value ConfigAnswerData(const ConfigAnswer& answer) {
  Json::Value data;
  const auto add = [&](const std::string& version, int pre_status) {
    Json::Value entry;
    entry["version"] = version;
    entry["cdn"] = VersionManifestUrl(answer.manifest_base, version);
    entry["preStatus"] = pre_status;
    data["version"].append(entry);
  };
  add(answer.version, 0);
  if (!answer.pre_download.empty()) add(answer.pre_download, 1);
  data["status"] = 1;
  data["launcher"]["gameProcessName"] = answer.process_name;
  data["launcher"]["gameLaunchParam"] = answer.launch_param;
  data["gameVersion"] = Json::Value(Json::arrayValue);
  return data;
}

// The body the server sends: {"code":0,"data":...}.
inline std::string ConfigAnswerBody(const Json::Value& data) {
  Json::Value answer;
  answer["code"] = 0;
  answer["data"] = data;
  return Json::FastWriter().write(answer);
}

}  // namespace testsupport

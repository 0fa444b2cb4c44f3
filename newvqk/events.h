// Event records and their delivery to the producer.
#pragma once

#include <json/json.h>

namespace vqk {

// Writes the record's text and hands it to the producer as the item {"data": text}. The producer's
// result (0 accepted), or -2 when no producer exists.
int newvqk_send(Json::Value record);

// The three events newvqk_create sends, in this order; the first two once per installation.
void TrackAppInstall();
void TrackDeviceInfo();
void TrackSdkInitSuccess();

}  // namespace vqk

#pragma once

namespace kavio {

// Puts the image engine behind the mini-apps' "image.<op>" verbs.
void plug_image_engine_into_miniapps();

}  // namespace kavio

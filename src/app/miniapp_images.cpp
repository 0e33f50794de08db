#include "app/miniapp_images.hpp"

#include "imaging/imaging.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {

// Each window and each headless run is an owner of its own in the handle table.
void plug_image_engine_into_miniapps() { set_miniapp_image_engine({image_ops, release_image_owner}); }

}  // namespace kavio

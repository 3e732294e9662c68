#pragma once
// Dialogs a display can show on request.

namespace domain {

enum class DialogVariant { DIALOG_SELECT_PLUG_HINT };

}  // namespace domain

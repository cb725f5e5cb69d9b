// Popup menus as plain data, shown through the host's hook.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <cstddef>

namespace pw::rt {

PW_RT_API com::HMENU CreatePopupMenu();
// Appends an item (MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR), or with MF_POPUP a
// sub-menu whose handle is id (the menu then owns it). FALSE for an unknown menu.
PW_RT_API com::BOOL AppendMenuA(com::HMENU menu, com::UINT flags, uintptr_t id,
                                const char* caption);
// The sub-menu at pos, or null.
PW_RT_API com::HMENU GetSubMenu(com::HMENU menu, int pos);
PW_RT_API int GetMenuItemCount(com::HMENU menu);
// Destroys the menu and its sub-menus; FALSE for an unknown menu.
PW_RT_API com::BOOL DestroyMenu(com::HMENU menu);
// Live menus (sub-menus included).
PW_RT_API size_t MenuLiveCount();
// Hands the items (sub-menus flattened after their caption) to the host's TrackPopupMenu;
// with TPM_RETURNCMD the chosen command (0 for none), else TRUE when one was chosen.
PW_RT_API com::BOOL TrackPopupMenuEx(com::HMENU menu, com::UINT flags, int x, int y,
                                     com::HWND window, void* params);

} // namespace pw::rt

#pragma once

// The window's fixed geometry, in device-independent pixels (a macOS point each).
namespace WindowMetrics {

inline constexpr int kScreenWidth = 480;  // every screen is exactly this wide
inline constexpr int kMargin = 32;        // empty border around the screen, all four sides
inline constexpr int kContentWidth = kScreenWidth + 2 * kMargin;  // 544: governs the window's width
inline constexpr int kDefaultHeight = 360;  // asked for at first opening; the content decides
inline constexpr int kElementSpacing = 20;  // between consecutive elements of every screen
inline constexpr int kListSpacing = 4;      // between the lines of the inclusion list
inline constexpr int kTicketBoxInset = 4;   // between the ticket box's frame and its row
inline constexpr int kSymbolSize = 48;      // the done screen's icon

}  // namespace WindowMetrics

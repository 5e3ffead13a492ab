#pragma once

// The window's fixed geometry, in device-independent pixels (a macOS point each).
namespace WindowMetrics {

inline constexpr int screenWidth = 480;  // every screen is exactly this wide
inline constexpr int margin = 32;        // empty border around the screen, all four sides
inline constexpr int contentWidth = screenWidth + 2 * margin;  // 544: governs the window's width
inline constexpr int defaultHeight = 360;  // asked for at first opening; the content decides
inline constexpr int elementSpacing = 20;  // between consecutive elements of every screen
inline constexpr int listSpacing = 4;      // between the lines of the inclusion list
inline constexpr int ticketBoxInset = 4;   // between the ticket box's frame and its row
inline constexpr int symbolSize = 48;      // the done screen's icon

}  // namespace WindowMetrics

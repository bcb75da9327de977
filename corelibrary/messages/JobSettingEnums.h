#pragma once

// Channel settings that travel as plain numbers inside JobAssignmentMessage. The numbers are part
// of the wire format between server and worker and of the channels file, so they never change.

enum class ContentRejection : int {
    None = 0,
    Monolith = 1,
    Clipart = 2,
};

enum class ResizeMode : int {
    None = 0,
    Scale = 1,   // value in percent
    Width = 2,   // value in pixels from here on
    Height = 3,
    Long = 4,
    Short = 5,
};

enum class AiUpscaleMethod : int {
    Scale = 0,   // value in percent
    Width = 1,   // value in pixels from here on
    Height = 2,
    Long = 3,
    Short = 4,
};

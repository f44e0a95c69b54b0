#pragma once
// The few OpenGL 1.1 entry points the window calls itself (clear, viewport, read-back);
// ImGui's OpenGL3 backend loads everything else it needs on its own.

#if defined(__APPLE__)
#define GL_SILENCE_DEPRECATION
#include <OpenGL/gl3.h>
#else
#include <GL/gl.h>
#endif

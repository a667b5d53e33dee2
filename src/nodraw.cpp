// Debug drawing hooks. The stages call them at points worth seeing while a
// map compiles; this compiler draws nothing, so they do nothing.
#include "compile.h"

void Draw_ClearWindow() {}

void Draw_DrawFace(struct face *) {}

void Draw_SetBlack() {}

void DrawLeaf(struct node *, int) {}

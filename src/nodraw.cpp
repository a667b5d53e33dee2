#include "compile.h"

void Draw_ClearWindow()
{
    Error("Draw_ClearWindow: not built yet");
}

void Draw_DrawFace(struct face *f)
{
    Error("Draw_DrawFace: not built yet");
}

void Draw_SetBlack()
{
    Error("Draw_SetBlack: not built yet");
}

void DrawLeaf(struct node *l, int color)
{
    Error("DrawLeaf: not built yet");
}


// T-junction repair (tjunc.cpp).
#pragma once

struct Hull;

void tjunc(Hull &h, struct node *headnode);

#pragma once
#define IDD_DISPLAY 101
#define IDI_TAMRISK 102

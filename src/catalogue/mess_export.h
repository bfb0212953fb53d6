#pragma once

void ExportMessCrcFile();

#pragma once

void PrintCatalogueStats();

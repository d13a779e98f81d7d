// Placeholder so the library links before its sources land.

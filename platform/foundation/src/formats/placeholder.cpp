// Placeholder so the layer links before its sources land.

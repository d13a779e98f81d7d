// Placeholder so testing_support links before its sources land.

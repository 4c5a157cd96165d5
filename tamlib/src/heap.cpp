// Placeholder; implemented next.

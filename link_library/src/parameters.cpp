// The camera's settings: each export gives one setting a name, a range and an encoding.

export const underscore = "a_b";

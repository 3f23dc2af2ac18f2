export const structure = [1, 2, 3];

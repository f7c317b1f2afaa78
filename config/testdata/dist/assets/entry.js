import "./chunk.js";
export const x = 1;

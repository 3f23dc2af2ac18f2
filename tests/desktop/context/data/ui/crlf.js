const windows = "line endings";
export default windows;
const lone = "crstays";

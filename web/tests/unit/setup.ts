import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// The suite shares the machine with the C++ tests: waits allow for a slow
// machine, they never measure speed.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
});

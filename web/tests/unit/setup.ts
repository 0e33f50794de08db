import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// The suite shares the machine with the C++ tests: waits allow for a slow
// machine (a lazily loaded page is first transformed while every core is
// busy), they never measure speed.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
});

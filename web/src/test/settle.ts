import { act } from "@testing-library/react";

// Lets every answer already given reach the page before the test looks at it.
export async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

import { createHashRouter, RouterProvider } from "react-router-dom";
import { Frame, VersionPanel } from "./Frame";

// Routes live in the address's hash, so the document is always index.html.
const router = createHashRouter([
  {
    path: "/",
    element: <Frame />,
    children: [
      { index: true, element: <VersionPanel /> },
      { path: "deploy", element: <VersionPanel /> },
      { path: "dashboard", element: <VersionPanel /> },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}

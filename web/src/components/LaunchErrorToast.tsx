// Why a host application did not start; cleared by the page root's timer.
export default function LaunchErrorToast({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <div className="launch-error-toast" role="alert">
      {message}
    </div>
  );
}

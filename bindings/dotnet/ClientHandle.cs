using Microsoft.Win32.SafeHandles;

namespace ORVA.ZeroConfig
{
    /// <summary>A native zc_client, freed once no call through it runs any more.</summary>
    internal sealed class ClientHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private ClientHandle() : base(true)
        {
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.zc_client_free(handle);
            return true;
        }
    }
}

using System;
using System.Runtime.Serialization;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// A query that failed inside the library: above all an answer that is not
    /// valid JSON, whose message names the fault and its byte offset.
    /// </summary>
    [Serializable]
    public class ZeroConfigException : Exception
    {
        private readonly long offset = -1;

        public ZeroConfigException() { }

        public ZeroConfigException(string message) : base(message) { }

        public ZeroConfigException(string message, Exception inner) : base(message, inner) { }

        /// <summary>A failure with the byte offset of its fault in the service's answer.</summary>
        public ZeroConfigException(string message, long offset) : base(message)
        {
            this.offset = offset;
        }

        protected ZeroConfigException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            offset = info.GetInt64("Offset");
        }

        /// <summary>
        /// The byte offset of the fault in the service's answer, from 0, for an
        /// answer that is not valid JSON; otherwise -1.
        /// </summary>
        public long Offset
        {
            get { return offset; }
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Offset", offset);
        }
    }
}
